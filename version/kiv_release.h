/* The one place that names the release: every program's --version, the
   packages, Norvane's About box and its VERSIONINFO take it from here. Read
   by CMake and by the resource compiler too, so keep it plain preprocessor. */
#ifndef KIV_RELEASE_H
#define KIV_RELEASE_H

#define KIV_VERSION_MAJOR 1
#define KIV_VERSION_MINOR 7
#define KIV_VERSION_TEXT "1.07"
#define KIV_RELEASE_DATE "Sep 14, 2007"

#endif
