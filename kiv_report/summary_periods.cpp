// The figures of each period of a summary's range, in one sweep over the
// moments of its uses in time order.
#include <algorithm>
#include <limits>
#include <tuple>

#include "hash_index.h"
#include "summary_figures.h"
#include "summary_moments.h"

namespace kiv::summary {

using detail::Moment;

// What every part of the sweep over the periods reads: the history, the
// range's moments in time order, the calendar and the licensed counts.
struct PeriodSweep::Shared {
  const History &history;
  const detail::Calendar calendar;
  const Summary &summary;
  const bool until_given;
  const std::vector<uint32_t> ranks;  // of the names, for the order of the rows
  std::shared_ptr<const detail::RangeMoments> moments;
  // The moments in time order: the summary's, else sorted here.
  const detail::UnsetVector<Moment> *starts = nullptr, *ends = nullptr;
  detail::UnsetVector<Moment> own_starts, own_ends;
  const std::vector<int> licensed;
  uint64_t count = 0;
  // The latest end of the uses that start at or before each start, so that
  // the uses going on at a moment are found without a look at all before it.
  std::vector<int32_t> latest_end;

  Shared(const History &h, const Summary &s, const SummaryOptions &options)
      : history(h),
        calendar(options.by),
        summary(s),
        until_given(options.until.has_value()),
        ranks(detail::NameRanks(h.names)),
        moments(s.moments),
        licensed(detail::LicensedByName(h.names, options)) {
    count = CountPeriods(s, options);
    if (count == 0 || !moments) {
      count = 0;
      return;
    }
    starts = &moments->starts;
    ends = &moments->ends;
    if (!moments->in_time_order) {
      for (uint32_t i = 0; i < moments->spans.size(); ++i) {
        const detail::Span &span = moments->spans[i];
        if (!span.counted) continue;
        own_starts.push_back({span.from, i});
        if (span.lasts) own_ends.push_back({span.to, i});
      }
      detail::SortByTime(own_starts, detail::TimeOf);
      detail::SortByTime(own_ends, detail::TimeOf);
      starts = &own_starts;
      ends = &own_ends;
    }
  }
  void FindLatestEnds() {
    if (!latest_end.empty() || starts == nullptr || starts->empty()) return;
    latest_end.resize(starts->size());
    int32_t latest = std::numeric_limits<int32_t>::min();
    for (size_t k = 0; k < starts->size(); ++k) {
      const detail::Span &span = moments->spans[(*starts)[k].use];
      if (span.lasts) latest = std::max(latest, span.to);
      latest_end[k] = latest;
    }
  }
  // Where a run of periods that begins at `time` takes up the moments: the
  // first start at or after it, the first end after it, the first refused
  // request at or after it.
  size_t StartsFrom(int64_t time) const {
    return static_cast<size_t>(
        std::lower_bound(starts->begin(), starts->end(), time, [](const Moment &m, int64_t t) { return m.time < t; }) -
        starts->begin());
  }
  size_t EndsAfter(int64_t time) const {
    return static_cast<size_t>(
        std::upper_bound(ends->begin(), ends->end(), time, [](int64_t t, const Moment &m) { return t < m.time; }) -
        ends->begin());
  }
  size_t DenialsFrom(int64_t time) const {
    const std::vector<uint32_t> &denials = moments->denials;
    return static_cast<size_t>(std::lower_bound(denials.begin(), denials.end(), time,
                                                [&](uint32_t d, int64_t t) { return history.denials[d].time < t; }) -
                               denials.begin());
  }
};

// The state of the sweep over a run of periods. Uses and refused requests
// are taken in time order; what is in use when a period begins (the
// software, users, machines and their pairs with a use that goes on) is
// carried into it, each entity once, so that a use spanning many periods
// costs a little in each only for the rows those periods show anyway. A run
// that begins later than the range takes up the uses going on then.
struct PeriodSweep::State {
  // What one software, user or machine holds in the sweep.
  struct Entity {
    uint32_t level = 0;   // its uses going on
    int64_t since = 0;    // the time up to which its seconds are counted
    uint64_t stamp = 0;   // the period (+ 1) that shows it
    int32_t active = -1;  // its place among those with uses going on
  };
  // A software's, by its place among the range's software.
  struct Software {
    Entity entity;
    uint32_t name = 0;
    int licensed = 0;
    std::vector<int64_t> at_level;  // this period's seconds at each count of uses
    SoftwareFigures figures;
  };
  // A software with a user or a machine.
  struct Pair {
    uint32_t software = 0, holder = 0;
    uint32_t level = 0;
    uint64_t stamp = 0;
    int32_t active = -1;
  };
  // The entities with uses going on, each found by its number.
  struct ActiveList {
    std::vector<uint32_t> numbers;
    template <typename Item>
    void Add(std::vector<Item> &items, uint32_t number) {
      ActiveOf(items[number]) = static_cast<int32_t>(numbers.size());
      numbers.push_back(number);
    }
    template <typename Item>
    void Remove(std::vector<Item> &items, uint32_t number) {
      const int32_t at = ActiveOf(items[number]);
      ActiveOf(items[numbers.back()]) = at;
      numbers[static_cast<size_t>(at)] = numbers.back();
      numbers.pop_back();
      ActiveOf(items[number]) = -1;
    }
    static int32_t &ActiveOf(Entity &entity) { return entity.active; }
    static int32_t &ActiveOf(Software &software) { return software.entity.active; }
    static int32_t &ActiveOf(Pair &pair) { return pair.active; }
  };
  // The pairs of software with users or with machines.
  struct Pairs {
    HashIndex index;
    std::vector<Pair> items;
    ActiveList active;
    std::vector<uint32_t> shown;  // this period's
    uint32_t Of(uint32_t software, uint32_t holder) {
      return index.FindOrAdd(
          detail::KeyHash(detail::Key(software, holder)),
          [&](uint32_t at) { return items[at].software == software && items[at].holder == holder; },
          [&] {
            items.push_back({software, holder});
            return static_cast<uint32_t>(items.size() - 1);
          });
    }
  };

  const Shared &shared;
  const History &history;
  const detail::RangeMoments *moments;
  size_t next_start = 0, next_end = 0, next_denial = 0, next_up = 0;

  std::vector<uint32_t> software_of;  // place in `software` + 1 by name; 0: none yet
  std::vector<Software> software;
  // By name number.
  std::vector<Entity> users, machines;
  std::vector<HolderFigures> user_figures, machine_figures;
  ActiveList active_software, active_users, active_machines;
  std::vector<uint32_t> shown_software, shown_users, shown_machines;  // this period's
  Pairs user_pairs, machine_pairs;

  uint64_t period = 0, last_period = 0;  // the next period, and the one after the run
  int64_t period_start = 0;

  // The periods [first, last), the first of which begins at `start`.
  State(const Shared &s, uint64_t first, uint64_t last, int64_t start)
      : shared(s), history(s.history), moments(s.moments.get()), period(first), last_period(last), period_start(start) {
    if (first >= last) return;
    const size_t names = history.names.Count();
    software_of.resize(names, 0);
    users.resize(names);
    machines.resize(names);
    user_figures.resize(names);
    machine_figures.resize(names);
    // Every software of the range has its place before the sweep, so that
    // a place is never moved while it is held.
    for (const SoftwareFigures &f : shared.summary.all.software) SoftwareNamed(f.software);
    if (first == 0) return;
    next_start = shared.StartsFrom(start);
    next_end = shared.EndsAfter(start);
    next_denial = shared.DenialsFrom(start);
    // The uses going on at the start: begun before it, ending after it.
    const detail::UnsetVector<Moment> &starts = *shared.starts;
    for (size_t k = next_start; k > 0 && shared.latest_end[k - 1] > start; --k) {
      const uint32_t use = starts[k - 1].use;
      const detail::Span &span = moments->spans[use];
      if (span.lasts && span.to > start) GoOn(use, start);
    }
  }

  Software &SoftwareNamed(uint32_t name) {
    uint32_t &of = software_of[name];
    if (of == 0) {
      software.emplace_back();
      software.back().name = name;
      software.back().licensed = shared.licensed[name];
      of = static_cast<uint32_t>(software.size());
    }
    return software[of - 1];
  }

  // Shows a software in this period: a fresh row the first time.
  void Show(Software &s) {
    if (s.entity.stamp == period + 1) return;
    s.entity.stamp = period + 1;
    shown_software.push_back(static_cast<uint32_t>(&s - software.data()));
    s.figures = SoftwareFigures();
    s.figures.software = s.name;
    s.figures.licensed = s.licensed;
  }
  void Show(Entity &entity, uint32_t name, std::vector<uint32_t> &shown, HolderFigures &figures) {
    if (entity.stamp == period + 1) return;
    entity.stamp = period + 1;
    shown.push_back(name);
    figures.name = name;
    figures.uses = 0;
    figures.seconds = 0;
    figures.denied = 0;
    figures.software.clear();
  }
  // A pair shown in this period counts its holder for the software once.
  void ShowPair(Pairs &pairs, uint32_t number, bool user) {
    Pair &pair = pairs.items[number];
    if (pair.stamp == period + 1) return;
    pair.stamp = period + 1;
    pairs.shown.push_back(number);
    SoftwareFigures &figures = SoftwareNamed(pair.software).figures;
    ++(user ? figures.users : figures.machines);
  }
  // Counts the seconds of the uses going on up to `time`.
  static void Advance(Entity &entity, HolderFigures &figures, int64_t time) {
    figures.seconds += static_cast<int64_t>(entity.level) * (time - entity.since);
    entity.since = time;
  }
  static void Advance(Software &s, int64_t time) {
    const int64_t seconds = time - s.entity.since;
    const uint32_t level = s.entity.level;
    s.entity.since = time;
    if (level == 0 || seconds <= 0) return;
    s.figures.seconds += static_cast<int64_t>(level) * seconds;
    if (level >= s.at_level.size()) s.at_level.resize(level + 1, 0);
    s.at_level[level] += seconds;
    if (s.licensed > 0 && level >= static_cast<uint32_t>(s.licensed)) s.figures.seconds_at_limit += seconds;
  }

  void Begin(uint32_t number) {
    const Use &use = history.uses[number];
    const detail::Span &span = moments->spans[number];
    Software &s = SoftwareNamed(use.software);
    Show(s);
    ++s.figures.uses;
    HolderFigures *holder_figures[] = {&user_figures[use.user], &machine_figures[use.machine]};
    Entity *holders[] = {&users[use.user], &machines[use.machine]};
    Show(*holders[0], use.user, shown_users, *holder_figures[0]);
    Show(*holders[1], use.machine, shown_machines, *holder_figures[1]);
    ++holder_figures[0]->uses;
    ++holder_figures[1]->uses;
    const uint32_t user_pair = user_pairs.Of(use.software, use.user),
                   machine_pair = machine_pairs.Of(use.software, use.machine);
    ShowPair(user_pairs, user_pair, true);
    ShowPair(machine_pairs, machine_pair, false);
    if (!span.lasts) {
      NoteEnd(span, s.figures);
      return;
    }
    Advance(s, span.from);
    if (s.entity.level++ == 0) active_software.Add(software, static_cast<uint32_t>(&s - software.data()));
    if (s.entity.level > s.figures.peak) {
      s.figures.peak = s.entity.level;
      s.figures.peak_at = span.from;
    }
    Advance(*holders[0], *holder_figures[0], span.from);
    Advance(*holders[1], *holder_figures[1], span.from);
    if (holders[0]->level++ == 0) active_users.Add(users, use.user);
    if (holders[1]->level++ == 0) active_machines.Add(machines, use.machine);
    if (user_pairs.items[user_pair].level++ == 0) user_pairs.active.Add(user_pairs.items, user_pair);
    if (machine_pairs.items[machine_pair].level++ == 0) machine_pairs.active.Add(machine_pairs.items, machine_pair);
  }
  void End(uint32_t number) {
    const Use &use = history.uses[number];
    const detail::Span &span = moments->spans[number];
    const int64_t time = span.to;
    Software &s = SoftwareNamed(use.software);
    Advance(s, time);
    if (--s.entity.level == 0) active_software.Remove(software, static_cast<uint32_t>(&s - software.data()));
    NoteEnd(span, s.figures);
    Advance(users[use.user], user_figures[use.user], time);
    Advance(machines[use.machine], machine_figures[use.machine], time);
    if (--users[use.user].level == 0) active_users.Remove(users, use.user);
    if (--machines[use.machine].level == 0) active_machines.Remove(machines, use.machine);
    for (auto [pairs, holder] : {std::pair{&user_pairs, use.user}, std::pair{&machine_pairs, use.machine}}) {
      const uint32_t pair = pairs->Of(use.software, holder);
      if (--pairs->items[pair].level == 0) pairs->active.Remove(pairs->items, pair);
    }
  }
  // A use going on at `time`, where the run of periods begins: held, but
  // counted in the periods only as what goes on into them.
  void GoOn(uint32_t number, int64_t time) {
    const Use &use = history.uses[number];
    Software &s = SoftwareNamed(use.software);
    s.entity.since = time;
    if (s.entity.level++ == 0) active_software.Add(software, static_cast<uint32_t>(&s - software.data()));
    for (auto [entities, active, name] :
         {std::tuple{&users, &active_users, use.user}, std::tuple{&machines, &active_machines, use.machine}}) {
      Entity &holder = (*entities)[name];
      holder.since = time;
      if (holder.level++ == 0) active->Add(*entities, name);
    }
    for (auto [pairs, holder] : {std::pair{&user_pairs, use.user}, std::pair{&machine_pairs, use.machine}}) {
      const uint32_t pair = pairs->Of(use.software, holder);
      if (pairs->items[pair].level++ == 0) pairs->active.Add(pairs->items, pair);
    }
  }
  // A use's time-out or open end counts in the period it ends in.
  static void NoteEnd(const detail::Span &span, SoftwareFigures &figures) {
    if (span.how == UseEnd::kTimedOut) ++figures.timed_out;
    if (span.how == UseEnd::kServerEnded || span.how == UseEnd::kOpenAtEnd) ++figures.open;
  }
  void Deny(size_t place) {
    const Denial &denial = history.denials[moments->denials[place]];
    Software &s = SoftwareNamed(denial.software);
    Show(s);
    ++s.figures.denied;
    if (moments->denials_free[place] == Refusal::Free::kYes) ++s.figures.denied_while_free;
    Show(users[denial.user], denial.user, shown_users, user_figures[denial.user]);
    Show(machines[denial.machine], denial.machine, shown_machines, machine_figures[denial.machine]);
    ++user_figures[denial.user].denied;
    ++machine_figures[denial.machine].denied;
  }

  // The figures of the next period.
  void Make(PeriodFigures &out) {
    const int64_t start = period_start, next = shared.calendar.After(start);
    const bool last = period + 1 == shared.count;
    // What goes on into the period: shown, counted as uses, at its peak
    // from its start.
    for (uint32_t place : active_software.numbers) {
      Software &s = software[place];
      Show(s);
      s.figures.uses += s.entity.level;
      s.figures.peak = s.entity.level;
      s.figures.peak_at = start;
      s.entity.since = start;
    }
    for (auto [active, entities, figures, shown] :
         {std::tuple{&active_users, &users, &user_figures, &shown_users},
          std::tuple{&active_machines, &machines, &machine_figures, &shown_machines}}) {
      for (uint32_t name : active->numbers) {
        Entity &holder = (*entities)[name];
        Show(holder, name, *shown, (*figures)[name]);
        (*figures)[name].uses += holder.level;
        holder.since = start;
      }
    }
    for (uint32_t number : user_pairs.active.numbers) ShowPair(user_pairs, number, true);
    for (uint32_t number : machine_pairs.active.numbers) ShowPair(machine_pairs, number, false);
    // Its moments; at one moment uses that end go before uses that begin.
    // The last period takes all that are left.
    const detail::UnsetVector<Moment> &s = *shared.starts, &e = *shared.ends;
    for (;;) {
      const bool has_end = next_end < e.size() && (last || e[next_end].time <= next);
      const bool has_start = next_start < s.size() && (last || s[next_start].time < next);
      if (has_end && (!has_start || e[next_end].time <= s[next_start].time)) {
        End(e[next_end++].use);
      } else if (has_start) {
        Begin(s[next_start++].use);
      } else {
        break;
      }
    }
    const std::vector<uint32_t> &denials = moments->denials;
    for (; next_denial < denials.size() && (last || history.denials[denials[next_denial]].time < next); ++next_denial) {
      Deny(next_denial);
    }
    // The seconds up to its end of what goes on past it.
    for (uint32_t place : shown_software) Advance(software[place], next);
    for (uint32_t name : shown_users) Advance(users[name], user_figures[name], next);
    for (uint32_t name : shown_machines) Advance(machines[name], machine_figures[name], next);

    const Summary &summary = shared.summary;
    out.begin = std::max(start, summary.begin);
    out.end = shared.until_given ? std::min(next, summary.end) : next;
    out.label = shared.calendar.Label(start);
    out.seconds_up = detail::UpWithin(moments->up, start, next, next_up);
    Figures &figures = out.figures;
    figures = Figures();
    for (uint32_t place : shown_software) {
      Software &s = software[place];
      detail::Distribution(s.at_level, out.seconds_up, s.figures);
      std::fill(s.at_level.begin(), s.at_level.end(), 0);
      figures.software.push_back(s.figures);
    }
    for (auto [pairs, holder_figures] :
         {std::pair{&user_pairs, &user_figures}, std::pair{&machine_pairs, &machine_figures}}) {
      for (uint32_t number : pairs->shown) {
        const Pair &pair = pairs->items[number];
        (*holder_figures)[pair.holder].software.push_back(pair.software);
      }
      pairs->shown.clear();
    }
    for (uint32_t name : shown_users) figures.users.push_back(user_figures[name]);
    for (uint32_t name : shown_machines) figures.machines.push_back(machine_figures[name]);
    detail::SortFigures(shared.ranks, figures);
    shown_software.clear();
    shown_users.clear();
    shown_machines.clear();
    period_start = next;
    ++period;
  }
};

PeriodSweep::PeriodSweep(const History &history, const Summary &summary, const SummaryOptions &options)
    : shared_(std::make_unique<Shared>(history, summary, options)),
      state_(std::make_unique<State>(*shared_, 0, shared_->count,
                                     shared_->count > 0 ? shared_->calendar.StartOf(summary.begin) : 0)) {}

PeriodSweep::~PeriodSweep() = default;

uint64_t PeriodSweep::Count() const { return shared_->count; }

bool PeriodSweep::Next(PeriodFigures &period) {
  if (state_->period >= state_->last_period) return false;
  state_->Make(period);
  return true;
}

void PeriodSweep::Run(size_t threads, const Text &text, const Take &take) {
  // A run of periods holds at most this many, and about its share of the
  // moments, so that each thread has a few runs to make and the texts in
  // hand stay few.
  constexpr uint64_t kMostPeriodsInRun = 16;
  const size_t moments = shared_->starts ? shared_->starts->size() + shared_->ends->size() : 0;
  // Each thread's sweep holds a few arrays by name.
  const size_t names = shared_->history.names.Count();
  threads = std::max<size_t>(1, std::min(threads, (size_t{256} << 20) / std::max<size_t>(names * 200, 1)));
  std::string out;
  // Few moments over few periods are made here, at once: a long range of
  // periods is worth the threads even with few moments, since each period
  // shows what goes on in it.
  if (threads == 1 || (moments < (size_t{1} << 14) && shared_->count - state_->period < 4 * kMostPeriodsInRun)) {
    for (PeriodFigures period; state_->period < state_->last_period;) {
      const uint64_t index = state_->period;
      state_->Make(period);
      out.clear();
      text(period, index, out);
      take(period, out);
    }
    return;
  }
  const size_t moments_in_run = std::max<size_t>(moments / (threads * 4), 1 << 12);
  shared_->FindLatestEnds();
  State &first = *state_;
  struct Run {
    uint64_t first = 0, last = 0;
    int64_t start = 0;
    std::vector<std::pair<PeriodFigures, std::string>> made;
  };
  uint64_t period = first.period;
  int64_t start = first.period_start;
  size_t taken = shared_->StartsFrom(start) + shared_->EndsAfter(start);
  while (period < shared_->count) {
    // The next runs, one for each thread.
    std::vector<Run> runs;
    while (runs.size() < threads && period < shared_->count) {
      Run run;
      run.first = period;
      run.start = start;
      do {
        start = shared_->calendar.After(start);
        ++period;
      } while (period < shared_->count && period - run.first < kMostPeriodsInRun &&
               shared_->StartsFrom(start) + shared_->EndsAfter(start) - taken < moments_in_run);
      run.last = period;
      taken = shared_->StartsFrom(start) + shared_->EndsAfter(start);
      runs.push_back(std::move(run));
    }
    detail::RunOnThreads(runs.size(), [&](size_t k) {
      Run &run = runs[k];
      State state(*shared_, run.first, run.last, run.start);
      for (uint64_t index = run.first; index < run.last; ++index) {
        PeriodFigures figures;
        state.Make(figures);
        std::string made;
        text(figures, index, made);
        figures.figures.users.clear();
        figures.figures.machines.clear();
        run.made.emplace_back(std::move(figures), std::move(made));
      }
    });
    for (const Run &run : runs) {
      for (const auto &[figures, made] : run.made) take(figures, made);
    }
  }
  first.period = first.last_period;
}

std::vector<PeriodFigures> AllPeriods(const History &history, const Summary &summary, const SummaryOptions &options) {
  std::vector<PeriodFigures> periods;
  PeriodSweep sweep(history, summary, options);
  for (PeriodFigures period; sweep.Next(period);) periods.push_back(std::move(period));
  return periods;
}

}  // namespace kiv::summary
