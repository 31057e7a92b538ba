/* The one place that names Norvane's version. Read by the resource compiler
   for VERSIONINFO and by the About box, so keep it plain preprocessor. */
#ifndef NORVANE_VERSION_H
#define NORVANE_VERSION_H

#define NORVANE_VERSION_MAJOR 1
#define NORVANE_VERSION_MINOR 7
#define NORVANE_VERSION_TEXT "1.07"
#define NORVANE_RELEASE_DATE "Sep 14, 2007"

#endif
