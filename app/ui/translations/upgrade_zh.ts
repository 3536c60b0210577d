<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Another VCI is connected instead of the one being upgraded.Please attempt the upgrade process again.</source>
        <translation>当前连接的VCI不是正在升级的VCI。请再次尝试升级过程。</translation>
    </message>
    <message>
        <source>No publisher key is configured: the new version cannot be verified and is not installed</source>
        <translation>未配置发布者公钥：无法校验新版本，不予安装</translation>
    </message>
    <message>
        <source>The publisher key cannot be used: the new version cannot be verified and is not installed</source>
        <translation>发布者公钥无法使用：无法校验新版本，不予安装</translation>
    </message>
    <message>
        <source>The service refused the new version: this user is not allowed to install it.</source>
        <translation>服务拒绝了新版本：当前用户无权安装。</translation>
    </message>
    <message>
        <source>The service cannot verify the new version: it has no key configured.</source>
        <translation>服务无法校验新版本：未配置公钥。</translation>
    </message>
    <message>
        <source>The service did not take the new version.Please attempt the upgrade process again.</source>
        <translation>服务未接收新版本。请再次尝试升级过程。</translation>
    </message>
</context>
</TS>
