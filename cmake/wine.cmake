# Tests of the Windows build run under Wine through a wrapper made in the
# build tree, with a Wine prefix private to that tree.
set(TWIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
file(WRITE ${TWIN_WINE_RUN}
"#!/bin/sh
# Runs a Windows program of this build under Wine with its own prefix.
WINEPREFIX='${CMAKE_BINARY_DIR}/wineprefix'
WINEDEBUG=-all
WINEDLLOVERRIDES='mscoree,mshtml='
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -f \"$WINEPREFIX/system.reg\" ]; then
  mkdir -p \"$WINEPREFIX\"
  (flock 9; [ -f \"$WINEPREFIX/system.reg\" ] || wine wineboot -i >/dev/null 2>&1) 9>\"$WINEPREFIX.lock\"
fi
exec wine \"$@\"
")
file(CHMOD ${TWIN_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TWIN_WINE_RUN})
