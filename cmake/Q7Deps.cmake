# Third-party libraries, all from Debian packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread date_time)

find_path(TCLAP_INCLUDE_DIR tclap/CmdLine.h REQUIRED)
add_library(q7::tclap INTERFACE IMPORTED)
target_include_directories(q7::tclap INTERFACE ${TCLAP_INCLUDE_DIR})

find_path(RAPIDXML_INCLUDE_DIR rapidxml.hpp PATH_SUFFIXES rapidxml REQUIRED)
add_library(q7::rapidxml INTERFACE IMPORTED)
target_include_directories(q7::rapidxml INTERFACE ${RAPIDXML_INCLUDE_DIR})

pkg_check_modules(TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
pkg_check_modules(TOMMATH REQUIRED IMPORTED_TARGET libtommath)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)

find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
add_library(q7::http_parser UNKNOWN IMPORTED)
set_target_properties(q7::http_parser PROPERTIES IMPORTED_LOCATION ${HTTP_PARSER_LIBRARY}
                                                 INTERFACE_INCLUDE_DIRECTORIES ${HTTP_PARSER_INCLUDE_DIR})

# Drawing (platform/gdi): cairo image surfaces, pango text through fontconfig, gdk-pixbuf's JPEG and GIF readers.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo pangoft2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# The media graph (platform/media): playbin into an appsink, in every build.
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-pbutils-1.0)
# The window layer's display backend (platform/gtk), only in the GUI build.
if(Q7_WITH_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0 x11)
  pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)  # the HTML view's engine  # the backend's tests read the X cursor back
endif()
