/*
 * Runs a GLib loop on its own thread and lets other threads hand work to it. Everything sent
 * across, including the start signal and the final quit, goes through one helper that attaches a
 * one-shot source to the context. The constructor returns only once the loop is dispatching, and
 * the destructor stops the loop before it releases the context.
 */
#include "core/glib_loop.h"

#include "core/thread_name.h"

#include <glib.h>

#include <future>

namespace pallimor {

namespace {

// Runs `work` once inside the context's loop, at high priority.
void invoke(GMainContext* context, std::function<void()> work) {
    // The source owns this copy: its destroy notice deletes it once the source is gone, whether or
    // not it ran.
    auto* held = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(
        source,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source after its first dispatch is what makes the work run only once.
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    // The context holds its own reference after the attach, so ours can go.
    g_source_unref(source);
}

}  // namespace

GLibLoop::GLibLoop(std::string name) : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> running;
    thread_ = std::thread([this, name, &running] {
        nameThisThread(name);
        g_main_context_push_thread_default(context_);
        invoke(context_, [&running] { running.set_value(); });
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    running.get_future().wait();
}

GLibLoop::~GLibLoop() {
    // Quit from inside the loop: a quit that came before the loop ran would be lost.
    invoke(context_, [loop = loop_] { g_main_loop_quit(loop); });
    // The destructor must run on another thread, since a thread cannot join itself.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GLibLoop::runAndWait(const std::function<void()>& work) {
    // Waiting here on the loop's own thread would deadlock: the loop could not dispatch the work
    // it is waiting for.
    if (runsThisThread()) return work();
    std::promise<void> done;
    // Capturing by reference works because the caller stays blocked until the work has run.
    invoke(context_, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace pallimor
