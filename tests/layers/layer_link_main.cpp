// The program of each server layer's link check (tests/CMakeLists.txt):
// every object of the layer's library linked whole against only the layers
// below it, so a call upwards is an undefined symbol. It never runs.
int main() { return 0; }
