# CMake generated Testfile for 
# Source directory: /work/main/tools/casino-ops/publish
# Build directory: /work/main/build/native/tools/casino-ops/publish
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
