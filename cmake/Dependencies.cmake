# Every system dependency, found once. Targets are namespaced Dep::.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-composite xcb-xfixes xcb-randr xcb-res)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
pkg_check_modules(SPHINX REQUIRED IMPORTED_TARGET pocketsphinx)
# Debian's pocketsphinx.pc names /usr/include/sphinxbase, which no package installs;
# CMake refuses a real target whose imported include folder does not exist.
get_target_property(_sphinx_includes PkgConfig::SPHINX INTERFACE_INCLUDE_DIRECTORIES)
set(_sphinx_existing "")
foreach(_dir IN LISTS _sphinx_includes)
  if(EXISTS "${_dir}")
    list(APPEND _sphinx_existing "${_dir}")
  endif()
endforeach()
set_target_properties(PkgConfig::SPHINX PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_sphinx_existing}")

if(MURMELODE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

if(MURMELODE_BUILD_APP)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Svg Multimedia)
  find_package(Qt6 QUIET COMPONENTS MultimediaWidgets)
  # Asked before a media player is made: without the base plugins one crashes.
  pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
endif()
