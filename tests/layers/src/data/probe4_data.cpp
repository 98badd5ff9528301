// The data-file side of the upward call in ../core/probe4_up.cpp; calling down is allowed.
int probe4_core_call();
int probe4_data_call() { return 1; }
int probe4_data_calls_down() { return probe4_core_call(); }
