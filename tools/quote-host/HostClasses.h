// The example host's --classes view: every category of the class store, each with its classes
// and their member counts, read through the host API (CCategoryList, CCategory::GetClassList,
// CStockClass::GetStockCount). Names are converted from GBK to UTF-8 for the console.
#pragma once

#include <cstdio>

// Prints the view to out; the number of classes printed.
int PrintClasses(std::FILE* out);
