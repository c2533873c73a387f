# qun_add_model_driver(NAME SOURCES...)
# Builds a model executable with the step driver as its program entry instead of the engine's
# own main: the settings object then runs every mode itself, which reaches the single-step
# dialogue (--interactive) and the legacy real-time loop (default, --random). See docs/driver.md.
function(qun_add_model_driver name)
  if(NOT ARGN)
    message(FATAL_ERROR "qun_add_model_driver(${name}) needs at least one source file")
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qun::step_main qun::engine)
  target_compile_features(${name} PRIVATE cxx_std_17)
endfunction()
