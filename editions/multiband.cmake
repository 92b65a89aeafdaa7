# The multiband deliverables: ZavJox (no sharing) and ZavJoxQel (sharing).
if(COMMAND tv_add_vst3_bundle AND TARGET tv_zav_core)
  tv_add_vst3_bundle(ZavJox SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZavJoxModule.cpp LIBS tv_zav_core)
  tv_add_vst3_bundle(ZavJoxQel SHARING SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZavJoxQelModule.cpp LIBS tv_zav_core)
endif()
