# The trainer RERIvoz-train. It reuses the identification test's
# preprocessing and frame gathering (the sources of the speakerid library),
# compiled a second time into speakerid_train against gmm_quiet: the model
# module without the per-iteration line of MyDoEM. A program holds exactly one
# build of the model module, so the trainer links speakerid_train and never
# speakerid (which links gmm).
get_target_property(speakerid_sources speakerid SOURCES)
add_library(speakerid_train STATIC Train.cpp ${speakerid_sources})
target_include_directories(speakerid_train PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(speakerid_train PUBLIC audio gmm_quiet linalg)

add_executable(RERIvoz-train RERIvoz-train.cpp)
target_link_libraries(RERIvoz-train PRIVATE speakerid_train)
