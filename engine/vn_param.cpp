/*
 * Keeps the zero-terminated NAME and DESC copies owned by each parameter declaration, and the list
 * of declarations for one group, whose NUM counts the records held in ITEM.
 */
#include "vn_param.h"

#include "vn_errors.h"
#include "vn_utils.h"

tvn_param_info::~tvn_param_info() {
    vn_utils::freePChar(NAME);
    vn_utils::freePChar(DESC);
}

void tvn_param_info::setName(std::string_view text) {
    // The old copy is freed before the new one is stored, so replacing a name never leaves two
    // copies alive in the record.
    vn_utils::freePChar(NAME);
    NAME = vn_utils::strToPChar(text);
}

void tvn_param_info::setDesc(std::string_view text) {
    vn_utils::freePChar(DESC);
    DESC = vn_utils::strToPChar(text);
}

tvn_param_info* Tvn_paramDecls::Add() {
    // The new count is narrowed before anything is appended, so if the narrowing fails, ITEM and
    // NUM are left as they were.
    std::uint16_t count = vn_errors::checkedNarrow<std::uint16_t>(std::int64_t{NUM} + 1);
    ITEM.push_back(std::make_unique<tvn_param_info>());
    NUM = count;
    return ITEM.back().get();
}

void Tvn_paramDecls::Clear() {
    ITEM.clear();
    NUM = 0;
}
