# CMake generated Testfile for 
# Source directory: /work/main/tools/casino-ops/serve
# Build directory: /work/main/build/native/tools/casino-ops/serve
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
