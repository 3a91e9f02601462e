# Included by both configurations when VEK_SOURCE_DATE_EPOCH is set: names
# of files in the code are written relative to the tree (the source folder
# as ".", the build folder as "build"), so no path of the build machine goes
# into a program. GCC tries the map given last first: the build folder,
# which may lie inside the source folder, comes after it.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
