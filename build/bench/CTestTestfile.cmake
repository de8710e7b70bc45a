# CMake generated Testfile for 
# Source directory: /work/wt/footage/bench
# Build directory: /work/wt/footage/build/bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("footage")
