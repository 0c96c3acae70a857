// Defines one function that takes nothing and gives back zero.
int zarn_placeholder() { return 0; }
