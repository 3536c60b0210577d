<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>No publisher key is configured: the new version cannot be verified and is not installed</source>
        <translation>未配置发布者公钥：无法校验新版本，不予安装</translation>
    </message>
    <message>
        <source>The publisher key cannot be used: the new version cannot be verified and is not installed</source>
        <translation>发布者公钥无法使用：无法校验新版本，不予安装</translation>
    </message>
</context>
</TS>
