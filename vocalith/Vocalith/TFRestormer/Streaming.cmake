# vocalith_tfrestormer_streaming: the restoration model over a sample stream: framing, segments
# with context and cross-fade, levels, resynthesis.
add_library(vocalith_tfrestormer_streaming STATIC ${CMAKE_CURRENT_LIST_DIR}/src/TFRestormer.cpp)
project_target_defaults(vocalith_tfrestormer_streaming)
target_include_directories(vocalith_tfrestormer_streaming PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(vocalith_tfrestormer_streaming PUBLIC vocalith_core vocalith_tfrestormer)

project_test(NAME vocalith_streaming_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/TFRestormerTest.cpp
  LIBS vocalith_tfrestormer_streaming speech_weights_fixture test_support
  LABELS vocalith)
