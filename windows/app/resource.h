/* Resource and control ids of Norvane, shared by Norvane.rc and the code. */
#ifndef NORVANE_RESOURCE_H
#define NORVANE_RESOURCE_H

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDR_MAINFRAME 128
#define IDD_SERVER_CONTROL 129
#define IDD_SERVER_LOG 131

/* The system menu's About item. */
#define IDM_ABOUTBOX 0x0010

/* About box */
#define IDC_ABOUT_TEXT 1028

/* "Server Control" page */
#define IDC_LICENSE_PATH 1002
#define IDC_LICENSE_BROWSE 1003
#define IDC_LICENSE_VIEW 1004
#define IDC_LOG_PATH 1005
#define IDC_LOG_BROWSE 1006
#define IDC_LOG_VIEW 1007
#define IDC_REFRESH 1009
#define IDC_INSTALL 1010
#define IDC_START 1011
#define IDC_STOP 1012
#define IDC_UNINSTALL 1013
#define IDC_QUERY 1014
#define IDC_SERVER_PATH 1024
#define IDC_SERVER_BROWSE 1025
#define IDC_SERVICE_STATUS 1026
#define IDC_QUERY_PATH 1027
#define IDC_QUERY_BROWSE 1028

/* "Server Log" page */
#define IDC_LOGTAB_BROWSE 1018
#define IDC_LOGTAB_FILE 1019
#define IDC_LOGTAB_REFRESH 1020
#define IDC_LOGTAB_SAVE_AS 1021
#define IDC_LOGTAB_STATUS 1022
#define IDC_LOGTAB_LIST 1023

#endif
