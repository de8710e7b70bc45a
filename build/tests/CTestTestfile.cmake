# CMake generated Testfile for 
# Source directory: /work/wt/footage/tests
# Build directory: /work/wt/footage/build/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("common")
subdirs("footage")
