#pragma once

namespace quorvi {

// Launch at login as the settings see it: whether the application starts
// with the session, and the two switches, each answering whether it took.
// The application's autostart entry implements it; the views only know
// this much of it.
class LaunchAtLogin
{
public:
    virtual ~LaunchAtLogin() = default;
    virtual bool isEnabled() = 0;
    virtual bool enable() = 0;
    virtual bool disable() = 0;
};

// Any object with isEnabled(), enable() and disable() as a LaunchAtLogin,
// without the views depending on where that object lives.
template<typename Target> class LaunchAtLoginOf : public LaunchAtLogin
{
public:
    explicit LaunchAtLoginOf(Target &target)
        : m_target(target)
    {}
    bool isEnabled() override { return m_target.isEnabled(); }
    bool enable() override { return m_target.enable(); }
    bool disable() override { return m_target.disable(); }

private:
    Target &m_target;
};

} // namespace quorvi
