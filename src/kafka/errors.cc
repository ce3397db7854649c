// Error texts: filled in by the error table (placeholder so the library builds).
#include "kafka/errors.h"
