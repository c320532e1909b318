#pragma once

// Hears the answer given on an agreement page. Kept weak by the page.
class AcceptanceDelegate {
public:
    virtual ~AcceptanceDelegate() = default;
    virtual void didAccept() = 0;
    virtual void didDecline() = 0;
};
