# Writes a test signal, renders it through the probe bundle at -6 dB with a
# sidechain file, and checks what tvhost reports; a bad --set must fail.
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${TVSIGNAL} ${WORK}/in.wav --seconds 12 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tvsignal failed")
endif()
execute_process(COMMAND ${TVHOST} render ${BUNDLE} --in ${WORK}/in.wav --out ${WORK}/out.wav
                        --sidechain ${WORK}/in.wav --set Gain=-6 --block 300
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "render failed: ${out}${err}")
endif()
foreach(expected "input peak   -3.04 dBFS" "output peak  -9.04 dBFS" "largest gain reduction  6.00 dB"
                 "rendered 576000 frames")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing \"${expected}\" in:\n${out}")
  endif()
endforeach()
string(FIND "${err}" "rendering 100%" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no progress shown for a long file:\n${err}")
endif()
execute_process(COMMAND ${TVHOST} render ${BUNDLE} --in ${WORK}/in.wav --out ${WORK}/bad.wav --set Nothing=1
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "an unknown parameter title was accepted")
endif()
