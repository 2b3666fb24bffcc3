#include "programmer/adapters/device_catalogue.h"
// Filled in with the catalogue's tables.
