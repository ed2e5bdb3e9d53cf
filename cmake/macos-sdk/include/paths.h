#ifndef ZORVENT_STUB_PATHS_H
#define ZORVENT_STUB_PATHS_H
#include <sys/paths.h>
#define _PATH_BSHELL "/bin/sh"
#define _PATH_DEVNULL "/dev/null"
#define _PATH_TTY "/dev/tty"
#define _PATH_TMP "/tmp/"
#define _PATH_VARTMP "/var/tmp/"
#endif
