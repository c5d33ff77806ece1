#include "UqdHierCombo.h"
