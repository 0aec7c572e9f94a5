// The parameters of a def or lambda in the order template walks visit them:
// positional-only, positional, keyword-only, then `*args` and `**kwargs`,
// each with the segments it is written under in an AST path. Defaults sit
// where Python's `ast.arguments` keeps them: the positional ones numbered
// together in `defaults`, keyword-only ones by their own index in
// `kw_defaults`.
#pragma once

#include <cstdint>
#include <string_view>

#include "ir/ir.h"
#include "ir_visit.gen.h"

namespace qv::ir {

struct ParameterSlot {
    Field field;  // posonlyargs, args, kwonlyargs, vararg, kwarg
    std::int32_t index;      // -1 for vararg and kwarg
    const Arg& arg;
    const Expr* default_value;       // nullptr when there is none
    Field default_field;  // defaults or kw_defaults
    std::int32_t default_index;
};

template <class F>
void for_each_parameter(const Arguments& a, F&& f) {
    std::int32_t next_default = 0;
    auto positional = [&](Field field, const Seq<ParamWithDefault>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Expr* value = list[i].default_value ? &*list[i].default_value : nullptr;
            f(ParameterSlot{field, static_cast<std::int32_t>(i), list[i].param, value, Field::defaults,
                            value ? next_default++ : -1});
        }
    };
    positional(Field::posonlyargs, a.posonlyargs);
    positional(Field::args, a.args);
    for (std::size_t i = 0; i < a.kwonlyargs.size(); ++i) {
        const Expr* value = a.kwonlyargs[i].default_value ? &*a.kwonlyargs[i].default_value : nullptr;
        f(ParameterSlot{Field::kwonlyargs, static_cast<std::int32_t>(i), a.kwonlyargs[i].param, value, Field::kw_defaults,
                        static_cast<std::int32_t>(i)});
    }
    if (a.vararg) f(ParameterSlot{Field::vararg, -1, *a.vararg, nullptr, Field::defaults, -1});
    if (a.kwarg) f(ParameterSlot{Field::kwarg, -1, *a.kwarg, nullptr, Field::defaults, -1});
}

}  // namespace qv::ir
