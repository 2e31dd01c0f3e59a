# Read by ctest after the discovered tests: the walk of every device in one process takes
# minutes (each walk runs every call of the lists), more than the 120 s a single test gets.
cmake_minimum_required(VERSION 3.20)
set_tests_properties("KXDevicesConformance.AllWalksInOneProcessAnswerAsTheirColumnsSay" PROPERTIES TIMEOUT 900)
