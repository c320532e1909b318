#pragma once

class BlastShieldDelegate;

// What the librarian panel asks of the account screens it lays over its list while nobody is
// logged in. The controller of the scene "Cloud"/"CloudAccountController" is a
// kit::ViewController that also implements this; the panel finds it through the registry and
// holds it while a cloud mode needs it. Main thread.
class CloudAccountScreens {
public:
    virtual ~CloudAccountScreens() = default;

    virtual void showLoginView() = 0;
    virtual void showAutoLoginView() = 0;
    virtual void showNoInternetConnectionView() = 0;
    // The application's progress overlay, handed over each time the screens are shown.
    virtual void setBlastShieldDelegate(BlastShieldDelegate* overlay) = 0;
};
