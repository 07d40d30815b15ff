/*
 * Collects the whole view in one string, category by category, and writes it in a single call.
 * Each category fills a fresh class list, whose size heads its block.
 */
#include "HostClasses.h"

#include <string>

#include "Category.h"
#include "QuoteHost.h"

int PrintClasses(std::FILE* out)
{
    const CCategoryList categories;
    std::string text = "Categories and classes (members):\n";
    int shown = 0;
    for (const CCategory& category : categories.GetCategory()) {
        CClassList classes;
        category.GetClassList(classes);
        text += "  " + GbkToUtf8(category.GetCategoryName().GetString()) + " (" + std::to_string(classes.size()) +
                (classes.size() == 1 ? " class)\n" : " classes)\n");
        for (const CStockClass& c : classes.GetClass()) {
            char count[16];
            std::snprintf(count, sizeof count, "%8d", c.GetStockCount());
            text += "    " + std::string(count) + "  " + GbkToUtf8(c.GetClassNameA().GetString()) + "\n";
            // Counts printed lines, so a class listed under two categories counts twice.
            ++shown;
        }
    }
    if (categories.empty()) text += "  none\n";
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return shown;
}
