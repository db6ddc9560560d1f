/* Compiles the declarations as C, so their layout checks also hold for C users. */
#include <clap_abi/clap.h>

int clap_abi_c_compiles(void) { return (int)sizeof(clap_plugin_t); }
