// Element tree of a Quorvane file, its reader and writer, and the tree functions the engine uses.
#pragma once

#include "xml/reader.h"
#include "xml/tree.h"
#include "xml/writer.h"
