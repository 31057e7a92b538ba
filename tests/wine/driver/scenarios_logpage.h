// The Wine tests of the "Server Log" page (scenarios_logpage.cpp).
#pragma once

// The report as listed and saved equals kiv_report's; browse, cancelled and
// confirmed; a log without a start line; a log with a Ctrl-Z whose rows are
// written out by hand; a deleted log and Refresh.
void LogPageReport();
// Save as onto what must not or cannot be replaced whole: a file another
// program holds open without sharing is passed over in silence, a file with a second name (a hard link) is
// written where it is, a target that fills (a link to /dev/full) is
// reported; a file saved over keeps no temporary file beside it.
void LogPageSaveTargets();
// Column widths: loaded, kept after OK, not after Cancel.
void LogPageWidths();
// A report longer than the list: every row read back, scrolled to its end
// with a row selected, after Refresh again from the top, none selected;
// typing selects a row by its user.
void LogPageScroll();
// Times a Refresh of a long log (a benchmark, not a test).
void LogPageBench();
