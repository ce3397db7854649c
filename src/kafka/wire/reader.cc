// Wire codec sources are added beside this file.
#include "kafka/wire/reader.h"
