// modComm, its web-post part: the registration of the web-post component and
// the web-post channel.
#include <memory>

#include "reporters/common/reporters.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/webpost.h"

namespace zuvoze::reporters {

void subRegisterWebPost(const std::string& installationPath) {
  try {
    // Quoted, so that an installation path with blanks stays one argument.
    plat::startHidden("regsvr32 -s \"" + installationPath + "Quillon.dll\"");
  } catch (...) {
  }
}

namespace {

// One run of the channel: the status file, the component and the counters.
// Each step says whether the run goes on; a step that fails in a way the
// channel does not handle abandons the run.
class PostRun {
 public:
  PostRun(const std::string& xml, const std::string& address) {
    args_.xml = xml;
    args_.flag = false;
    args_.address = address;
  }

  // False when the run was abandoned.
  bool run() {
    RunState& state = runState();
    const bool perAttempt = state.tool == Tool::GrantPost;
    const int16_t limit = perAttempt ? 5 : 3;

    step_ = 20;
    uint32_t rc = status_.open(AgentIdentity.InstallationPath + "WebPostStatus.txt",
                               plat::TextStream::Mode::CreateOverwrite);
    if (rc != plat::kOk) return abandon(support::systemFailure(rc));
    step_ = 30;
    int16_t counter = 1;
    Step step = Step::Done;
    if (!perAttempt) {
      step_ = 40;
      if ((step = create()) != Step::Done) return after(step);
    }
    for (;;) {
      step_ = 50;
      if (counter > limit) break;
      if (perAttempt) {
        step_ = 40;
        if ((step = create()) != Step::Done) return after(step);
      }
      step_ = 60;
      subWriteMsg("Trying to web post string");
      step_ = 70;
      if ((step = call()) != Step::Done) return after(step);
      step_ = 80;
      if (state.post.success) {
        step_ = 90;
        subWriteMsg("webpost successfully");
        step_ = 100;
        status_.writeLine("SUCCESS");
        step_ = 110;
        status_.close();
        step_ = 120;
        component_.reset();
        return true;
      }
      step_ = 150;
      ++counter;
      step_ = 160;
      plat::sleepMs(kWebPostRetryWaitMs);
      if (perAttempt) component_.reset();
    }
    step_ = 190;
    component_.reset();
    finishFailed();
    return true;
  }

  // Any error the channel does not handle ends the run: the error line, the
  // status FAILED, and the run ends with its log left as it is.
  bool abandon(const Failure& e) {
    subWriteMsg(errorLine(e.number, e.description));
    if (status_.isOpen()) {
      status_.writeLine("FAILED");
      status_.close();
    }
    component_.reset();
    runState().ended = true;
    return false;
  }

 private:
  enum class Step {
    Done,       // the component was created or called
    GaveUp,     // it cannot be created even after the registrations
    Abandoned,  // another error: abandon() has ended the run
  };

  bool after(Step step) {
    if (step == Step::Abandoned) return false;
    giveUp();
    return true;
  }

  // The component cannot be created or its type library is missing: register
  // it again and repeat the step, a bounded number of times.
  bool canRegister(const plat::WebPostError& e) {
    if (!isRegistrationError(e)) return false;
    if (registrations_ >= kWebPostRegistrations) return false;
    ++registrations_;
    subRegisterWebPost(AgentIdentity.InstallationPath);
    plat::sleepMs(kWebPostRegisterWaitMs);
    return true;
  }

  static bool isRegistrationError(const plat::WebPostError& e) {
    return e.number == plat::kWebPostCannotCreate || e.number == plat::kWebPostLibNotRegistered;
  }

  // What a failed creation or call means: a registration and another try, the
  // end of the attempts, or the end of the run.
  Step failed(const plat::WebPostError& e, bool* again) {
    *again = canRegister(e);
    if (*again) return Step::Done;
    if (isRegistrationError(e)) return Step::GaveUp;
    abandon(Failure{e.number, e.description});
    return Step::Abandoned;
  }

  Step create() {
    for (;;) {
      plat::WebPostError e = plat::createWebPost("Quillon.WebPost", &component_);
      if (!e) return Step::Done;
      bool again = false;
      Step step = failed(e, &again);
      if (!again) return step;
    }
  }

  Step call() {
    PostOutcome& post = runState().post;
    for (;;) {
      bool result = false;
      plat::WebPostError e = component_->postXMLString(args_, &result);
      post.answer = args_.answer;
      post.second = args_.second;
      post.third = args_.third;
      if (!e) {
        post.success = result;
        return Step::Done;
      }
      post.success = false;
      bool again = false;
      Step step = failed(e, &again);
      if (!again) return step;
    }
  }

  // The component could not be created even after the registrations.
  void giveUp() {
    component_.reset();
    runState().post.success = false;
    subWriteErr("Unable to create the web-post component Quillon.WebPost after " +
                std::to_string(kWebPostRegistrations) + " registrations");
    finishFailed();
  }

  void finishFailed() {
    step_ = 200;
    status_.writeLine("FAILED");
    step_ = 210;
    status_.close();
    step_ = 220;
    runState().post.success = false;
  }

  std::string errorLine(int32_t number, const std::string& description) const {
    const PostOutcome& post = runState().post;
    std::string line = "error in webpost : " + post.third + ": " + post.second;
    if (runState().tool == Tool::HostIdPost) {
      line += " Err.num " + std::to_string(number) + " ERR DESC " + description +
              " line no ." + std::to_string(step_);
    }
    return line;
  }

  plat::PostXMLArgs args_;
  plat::TextStream status_;
  std::unique_ptr<plat::WebPostObject> component_;
  int registrations_ = 0;
  int step_ = 0;
};

}  // namespace

bool subPostXML(const std::string& xml, const std::string& address) {
  runState().post.success = false;
  PostRun post(xml, address);
  try {
    return post.run();
  } catch (...) {
    return post.abandon(support::failureOf(std::current_exception()));
  }
}

}  // namespace zuvoze::reporters
