# Installs the Python package at install time, when the prefix is known (cmake --install --prefix
# may name another than the build's): into the folder that the installing interpreter searches
# under that prefix, as it says itself (site.getsitepackages(), and site.getusersitepackages() for
# a prefix such as ~/.local), unless a folder was chosen; then the file that tells the package
# where the shared library went, relative to itself so that the prefix may move.
#   Set before include: PYTHON, PYTHON_DIR (empty: ask PYTHON), PACKAGE_SOURCE, LIBDIR,
#   LIBRARY_SONAME, LOADER_DIRECTORIES (where the dynamic loader looks anyway), BINARY_DIR
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(NORMAL_PATH prefix)
if(PYTHON_DIR STREQUAL "")
  execute_process(
    COMMAND "${PYTHON}" -c
            "import site; print(*site.getsitepackages(), site.getusersitepackages(), sep=';')"
    OUTPUT_VARIABLE searched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${PYTHON} cannot say where it looks for packages")
  endif()
  foreach(folder IN LISTS searched)
    cmake_path(IS_PREFIX prefix "${folder}" NORMALIZE under_prefix)
    if(under_prefix)
      set(package_parent "${folder}")
      break()
    endif()
  endforeach()
  if(NOT DEFINED package_parent)
    # The folder the interpreter would search, were the prefix its own.
    list(GET searched 0 first)
    cmake_path(GET first FILENAME site_folder)
    cmake_path(GET first PARENT_PATH version_folder)
    cmake_path(GET version_folder FILENAME version_folder)
    set(package_parent "${prefix}/lib/${version_folder}/${site_folder}")
    message(WARNING "${PYTHON} searches no folder under ${prefix}: the Python package goes to "
                    "${package_parent}, which PYTHONPATH must name")
  endif()
else()
  cmake_path(ABSOLUTE_PATH PYTHON_DIR BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE package_parent)
endif()
set(package "${package_parent}/gen_test_system")

file(INSTALL "${PACKAGE_SOURCE}/" DESTINATION "${package}" FILES_MATCHING PATTERN "*.py"
     PATTERN "py.typed" PATTERN "_location.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)

cmake_path(ABSOLUTE_PATH LIBDIR BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE library_folder)
file(RELATIVE_PATH library_from_package "${package}" "${library_folder}")
set(library_directory "\"${library_from_package}\"")
if(library_folder IN_LIST LOADER_DIRECTORIES)
  set(library_directory None)
endif()
set(location "${BINARY_DIR}/installed/_location.py")
file(WRITE "${location}" "\"\"\"Where cmake --install put the shared library.\"\"\"

LIBRARY_NAME = \"${LIBRARY_SONAME}\"
LIBRARY_DIRECTORY = ${library_directory}
")
file(INSTALL "${location}" DESTINATION "${package}")
cmake_policy(POP)
