#pragma once
// Archive forms of solutions, their equations, register codes and instructions. The use flags
// of an equation never travel: they are rebuilt from the code after reading, once the code is
// known to name only earlier instructions. Included only by translation units that instantiate
// archives of records holding solutions.

#include <string>

#include "archive/archive_error.hpp"
#include "archive/collections.hpp"
#include "archive/expression_archive.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, math::RegisterOp& r, const unsigned int) {
    ar& make_nvp("op", r.op);
    ar& make_nvp("arg0", r.args[0]);
    ar& make_nvp("arg1", r.args[1]);
    ar& make_nvp("arg2", r.args[2]);
}

template <class Archive>
void serialize(Archive& ar, math::Bytecode& code, const unsigned int) {
    ar& make_nvp("ops", code.ops);
}

template <class Archive>
void serialize(Archive& ar, evo::Solution_equation& e, const unsigned int) {
    ar& make_nvp("code", e.code);
    if constexpr (Archive::is_loading::value) {
        // Marking follows the argument indices, so a code from outside must name only known
        // operators and earlier instructions; an empty code is an equation without instructions.
        if (!e.code.empty()) {
            const std::string reason = math::validate_code(e.code);
            if (!reason.empty()) throw ::archive::Archive_error("register code refused: " + reason);
        }
        e.update_used();
    }
}

template <class Archive>
void serialize(Archive& ar, evo::Solution& s, const unsigned int) {
    ar& make_nvp("equations", s.equations);
}

}  // namespace boost::serialization
