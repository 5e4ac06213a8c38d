#include "diagnosis.hpp"
