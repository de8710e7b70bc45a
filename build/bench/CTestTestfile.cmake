# CMake generated Testfile for 
# Source directory: /work/wt/detect/bench
# Build directory: /work/wt/detect/build/bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("analysis")
subdirs("detect")
