# qun_add_model_mpi(NAME SOURCES...)
# Builds a model executable whose program entry is the distributed breadth-first explorer:
# run it under mpirun with --bfs (see docs/distributed.md). The model sources are the same as
# for qun_add_model; every rank builds its own copy of the model.
function(qun_add_model_mpi name)
  if(NOT ARGN)
    message(FATAL_ERROR "qun_add_model_mpi(${name}) needs at least one source file")
  endif()
  if(NOT TARGET qun::mpi_main)
    message(FATAL_ERROR "qun_add_model_mpi(${name}): the engine was built without MPI")
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qun::mpi_main qun::engine)
  target_compile_features(${name} PRIVATE cxx_std_17)
endfunction()
