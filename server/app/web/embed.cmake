# The web files of the status page, embedded into q7_shell as type "HTML", each named by its path below
# the web root: our own files from this folder, the libraries from the npm registry at the versions that
# package-lock.json pins, installed into the build tree (never committed).
set(web_dir ${CMAKE_CURRENT_LIST_DIR})
set(web_npm_dir ${CMAKE_CURRENT_BINARY_DIR}/web-npm)

# Served name, then the file inside node_modules.
set(web_libraries
    lib/jquery-2.1.1.min.js jquery/dist/jquery.min.js
    lib/require.js requirejs/require.js
    lib/text.js requirejs-text/text.js
    lib/underscore-min.js underscore/underscore-min.js
    lib/tinycolor.js tinycolor2/tinycolor.js
    lib/sly.min.js sly-scrolling/dist/sly.min.js)

find_program(Q7_NPM npm REQUIRED)
set(web_files HTML q7_server.htm ${web_dir}/q7_server.htm)
set(web_npm_outputs "")
list(LENGTH web_libraries n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET web_libraries ${i} name)
  list(GET web_libraries ${j} file)
  list(APPEND web_npm_outputs ${web_npm_dir}/node_modules/${file})
  list(APPEND web_files HTML ${name} ${web_npm_dir}/node_modules/${file})
endforeach()
add_custom_command(
  OUTPUT ${web_npm_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${web_npm_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${web_dir}/package.json ${web_dir}/package-lock.json ${web_npm_dir}
  COMMAND ${Q7_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  # The packages carry old file times: newer outputs keep the step from running on every build.
  COMMAND ${CMAKE_COMMAND} -E touch ${web_npm_outputs}
  WORKING_DIRECTORY ${web_npm_dir}
  DEPENDS ${web_dir}/package.json ${web_dir}/package-lock.json
  COMMENT "Installing the web page's libraries with npm ci"
  VERBATIM)

# Our own files: the folder below css/, js/ or img/ is dropped from the name.
foreach(sub css js img)
  file(GLOB_RECURSE own CONFIGURE_DEPENDS ${web_dir}/${sub}/*.css ${web_dir}/${sub}/*.js ${web_dir}/${sub}/*.html
       ${web_dir}/${sub}/*.png)
  foreach(file IN LISTS own)
    file(RELATIVE_PATH name ${web_dir}/${sub} ${file})
    list(APPEND web_files HTML ${name} ${file})
  endforeach()
endforeach()

q7_embed_resources(q7_shell NAME WebResources FILES ${web_files})
