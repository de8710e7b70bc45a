# CMake generated Testfile for 
# Source directory: /work/wt/detect/tests
# Build directory: /work/wt/detect/build/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("analysis")
subdirs("common")
subdirs("detect")
subdirs("fuzz")
