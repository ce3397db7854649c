// Filled in by the error-text table.
#include "kafka/errors.h"
