// What the tests' handles on a run's services reach past the services' faces, to set a scene up
// and to look at it: the AI runtime the AI service owns, writable, which no feature is given. It
// is reached without the AI service's header, so a change there rebuilds no test that only holds
// a handle. Only the tests include this header.
#pragma once

#include <memory>

namespace tandrel {

struct AiRuntime;
struct AppServices;
template <class T>
class RwLock;

const std::shared_ptr<RwLock<AiRuntime>>& ai_runtime_of(const AppServices& services);

}  // namespace tandrel
