"""Where the shared library is: cmake --install writes this file anew beside the package.

In the source tree nothing is known, and the library is the one GEN_TEST_SYSTEM_LIBRARY names.
"""

# The library's file name (its soname), found through the system's library path.
LIBRARY_NAME = None
# The folder that holds it, relative to this package's folder; None where the system's library
# path already holds it.
LIBRARY_DIRECTORY = None
