# The single-band deliverables: Jox (no sharing) and JoxQel (sharing).
if(COMMAND tv_add_vst3_bundle AND TARGET tv_singleband)
  tv_add_vst3_bundle(Jox SOURCES ${CMAKE_CURRENT_LIST_DIR}/JoxModule.cpp LIBS tv_singleband)
  tv_add_vst3_bundle(JoxQel SHARING SOURCES ${CMAKE_CURRENT_LIST_DIR}/JoxQelModule.cpp LIBS tv_singleband)
endif()
