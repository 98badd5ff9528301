// A core source that calls up into the data files: check_layers.sh must refuse it.
int probe4_data_call();
int probe4_core_call() { return probe4_data_call(); }
