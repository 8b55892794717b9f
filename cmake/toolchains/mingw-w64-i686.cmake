# i686 Windows build: the shipped 32-bit deliverables; its tests run under
# 32-bit Wine in user-mode emulation (scripts/wine32-run).
set(TALVEX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
