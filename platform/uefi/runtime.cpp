// What the compiler asks for in a program without a C library; its memory functions are
// platform/portable/memory.cpp, shared with the DOS image.
extern "C" {

// The Windows target names this when a program uses floating point.
int _fltused = 0;

} // extern "C"
