# The warnings every object of this tree is compiled with: the host build
# (add_compile_options), the fuzz targets and the freestanding DOS and UEFI images, which
# take them into their own flag lists. Usable in script mode (cmake -P) too.
set(KESPA_WARNING_FLAGS -Wall -Wextra -Wconversion -Wsign-conversion)
