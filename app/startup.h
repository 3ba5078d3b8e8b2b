#pragma once

class QQmlApplicationEngine;

// The program's start-up steps, shared with the tests that run the whole interface in-process.
namespace startup {

// Must run before the application object exists.
void setDefaultLocale();

// Window icon, identity and Quick Controls style; needs the application object.
void configureApplication();

// Publishes the version and loads the root document.
void loadRoot(QQmlApplicationEngine &engine);

} // namespace startup
