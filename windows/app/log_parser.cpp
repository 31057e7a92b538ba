#include "log_parser.h"

#include "resource.h"

LogParser::LogParser() : CPropertyPage(IDD_SERVER_LOG) { m_psp.dwFlags &= ~PSP_HASHELP; }
