<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Another VCI is connected instead of the one being upgraded.Please attempt the upgrade process again.</source>
        <translation>Another VCI is connected instead of the one being upgraded.Please attempt the upgrade process again.</translation>
    </message>
    <message>
        <source>No publisher key is configured: the new version cannot be verified and is not installed</source>
        <translation>No publisher key is configured: the new version cannot be verified and is not installed</translation>
    </message>
    <message>
        <source>The publisher key cannot be used: the new version cannot be verified and is not installed</source>
        <translation>The publisher key cannot be used: the new version cannot be verified and is not installed</translation>
    </message>
    <message>
        <source>The service refused the new version: this user is not allowed to install it.</source>
        <translation>The service refused the new version: this user is not allowed to install it.</translation>
    </message>
    <message>
        <source>The service cannot verify the new version: it has no key configured.</source>
        <translation>The service cannot verify the new version: it has no key configured.</translation>
    </message>
    <message>
        <source>The service did not take the new version.Please attempt the upgrade process again.</source>
        <translation>The service did not take the new version.Please attempt the upgrade process again.</translation>
    </message>
</context>
</TS>
