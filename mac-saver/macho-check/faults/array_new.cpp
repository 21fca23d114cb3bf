// A fault planted for the bundle's checks: array new and delete, which the link stub for libc++
// does not list. Dawn exports them (from the libc++ built into it), so the link binds them there
// instead of failing.
int* planted_buffer(unsigned long n) { return new int[n]; }
void planted_release(int* p) { delete[] p; }
