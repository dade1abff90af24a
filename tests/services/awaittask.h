#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace quorvi::test {

// Runs `task` to completion in a nested event loop and hands back its result
// or rethrows its exception (QCoro::waitFor would wait forever on a throw).
template<typename T> T wait(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto run = [](QCoro::Task<T> t, std::exception_ptr *e) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
        };
        QCoro::waitFor(run(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto run = [](QCoro::Task<T> t, std::exception_ptr *e, std::optional<T> *r) -> QCoro::Task<> {
            try {
                *r = co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
        };
        QCoro::waitFor(run(std::move(task), &error, &result));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace quorvi::test
