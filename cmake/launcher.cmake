# tovarin_launcher(TARGET PROGRAM): the link launcher (src/launch_main.cpp)
# that runs PROGRAM from its own folder. Static and never instrumented:
# nothing may load before its first line blanks the arguments.
function(tovarin_launcher target program)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/launch_main.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE TOVARIN_LAUNCH_PROGRAM="${program}")
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -static -fno-sanitize=all)
endfunction()
