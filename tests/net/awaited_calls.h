// The proxies' calls for tests that have a thread to block: start the call and
// wait for its answer.
#pragma once

#include <future>
#include <memory>

#include "net/service_api.h"
#include "net/sign_in.h"

namespace tovarin::net::testing {

inline Result<Record> wait_service_api(const ServiceApiCall& call, std::string_view base_url,
                                       const std::function<HttpClientResult()>& client) {
  auto answer = std::make_shared<std::promise<Result<Record>>>();
  auto answered = answer->get_future();
  call_service_api(call, base_url, client, [answer](Result<Record> r) { answer->set_value(std::move(r)); });
  return answered.get();
}

inline Result<Record> wait_sign_in(const SignInCall& call, std::string_view auth_origin,
                                   const std::function<HttpClientResult()>& client) {
  auto answer = std::make_shared<std::promise<Result<Record>>>();
  auto answered = answer->get_future();
  call_sign_in(call, auth_origin, client, [answer](Result<Record> r) { answer->set_value(std::move(r)); });
  return answered.get();
}

}  // namespace tovarin::net::testing
