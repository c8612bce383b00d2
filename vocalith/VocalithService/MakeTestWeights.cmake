# Writes the two full-size weights files of the test build into OUT (noise removal: the identity
# mask; restoration: random values, seed 1) and the source SOURCE that makes the test build expect
# their layout digests.
foreach(var GENERATOR OUT SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeTestWeights.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${GENERATOR} --full --content identity ${OUT}/MossFormer2_SE_48K_float16.safetensors
  OUTPUT_VARIABLE noise_removal OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the noise-removal weights could not be written")
endif()
execute_process(
  COMMAND ${GENERATOR} --restorer --full --seed 1 ${OUT}/tf-restormer.safetensors
  OUTPUT_VARIABLE restoration OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the restoration weights could not be written")
endif()
if(NOT noise_removal MATCHES "^[0-9]+$" OR NOT restoration MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the weights generator printed no digests")
endif()
file(WRITE ${SOURCE}.part
"// Written by MakeTestWeights.cmake: the digests of the generated weights beside the test build.
#include \"vocalith_service/AudioEnhancement.h\"

namespace vocalith_service {

speech_nodes::SpeechModelFiles::Layouts expectedLayouts() {
  return {${noise_removal}ull, ${restoration}ull};
}

}  // namespace vocalith_service
")
file(RENAME ${SOURCE}.part ${SOURCE})
